// tollgate: the windowed manager.
#include "manager/ui/TollgateApp.h"

CTollgateApp theApp;

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
