// Resources that are not templates: the program's icons by resource id. The program registers
// them at start (drawn as it likes); templates' Icon controls and CWinApp code look them up.
#pragma once
#include "platform/ui/WinTypes.h"

class wxIconBundle;

void RegisterIconResource(int id, const wxIconBundle& icon);
// An empty bundle when nothing is registered under id.
wxIconBundle LoadIconResource(int id);
