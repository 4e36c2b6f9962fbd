// The manager's resource numbers: dialog templates, the icon, strings, the system-menu command
// and the control ids, as the windows were designed with them.
#pragma once

// Templates.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_TOLLGATE_DIALOG = 102;
inline constexpr int IDD_IMAGES = 103;
inline constexpr int IDD_FAVORITES = 111;
inline constexpr int IDD_RANDOM = 137;
inline constexpr int IDD_MAKE_FILESYSTEM = 138;

// The application icon and the about entry of the system menu (its text and its command).
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr char IDS_ABOUTBOX_TEXT[] = "&About Quillon Manager...";
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;

// Main window.
inline constexpr int IDC_TAB = 1000;
// Images page.
inline constexpr int IDC_IMAGES_LIST = 1001;
inline constexpr int IDC_MOUNT_IMAGE = 1002;
inline constexpr int IDC_CREATE_IMAGE = 1003;
inline constexpr int IDC_DISMOUNT_IMAGE = 1004;
inline constexpr int IDC_DISMOUNT_ALL = 1005;
// Favourites page.
inline constexpr int IDC_MOUNT_FAVORITE = 1002;
inline constexpr int IDC_FAVORITES_LIST = 1005;
inline constexpr int IDC_REMOVE_FAVORITE = 1016;
// The random generator's dialog.
inline constexpr int IDC_RANDOM_PROGRESS = 1004;
// The question for a disk without a file system: ext4 is IDOK, Cancel IDCANCEL.
inline constexpr int IDC_MAKE_FAT = 1020;
inline constexpr int IDC_MAKE_FILESYSTEM_QUESTION = 1021;
