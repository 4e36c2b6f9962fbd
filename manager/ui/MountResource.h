// Resource numbers of the mount wizard, the key-files, change-password and favourite dialogs and
// the header backup dialog: their templates and control ids, as the windows were designed with them.
#pragma once

// Templates.
inline constexpr int IDD_MOUNT_STEP1 = 104;
inline constexpr int IDD_KEY_FILES = 105;
inline constexpr int IDD_MOUNT_STEP2 = 106;
inline constexpr int IDD_CHANGE_PASSWORD = 110;
inline constexpr int IDD_MOUNT_FAVORITE = 112;
inline constexpr int IDD_BACKUP_HEADER = 113;

// Mount wizard, step 1.
inline constexpr int IDC_MOUNT_BROWSE = 1001;
inline constexpr int IDC_MOUNT_CHANGE_PASSWORD = 1002;
inline constexpr int IDC_MOUNT_KEY_FILES = 1003;
inline constexpr int IDC_MOUNT_BACKUP_HEADER = 1004;
inline constexpr int IDC_MOUNT_RESTORE_HEADER = 1005;
inline constexpr int IDC_MOUNT_PATH = 1006;
inline constexpr int IDC_MOUNT_PASSWORD = 1008;
inline constexpr int IDC_MOUNT_DONT_ADD_TO_RECENT = 1010;
// Mount wizard, step 2.
inline constexpr int IDC_MOUNT_READ_ONLY = 1010;
inline constexpr int IDC_MOUNT_REMOVABLE = 1011;
inline constexpr int IDC_MOUNT_USE_MOUNT_MANAGER = 1012;
inline constexpr int IDC_MOUNT_PRESERVE_TIMESTAMP = 1013;
inline constexpr int IDC_MOUNT_ADD_TO_FAVORITES = 1014;
inline constexpr int IDC_MOUNT_LETTER = 1035;

// Key files.
inline constexpr int IDC_KEY_FILES_REMOVE_ALL = 1001;
inline constexpr int IDC_KEY_FILES_ADD = 1014;
inline constexpr int IDC_KEY_FILES_LIST = 1015;
inline constexpr int IDC_KEY_FILES_REMOVE = 1016;
// The order of the key files counts: the selected one moves up or down.
inline constexpr int IDC_KEY_FILES_MOVE_UP = 1017;
inline constexpr int IDC_KEY_FILES_MOVE_DOWN = 1018;

// Change password.
inline constexpr int IDC_CHANGE_QUALITY_BAR = 1005;
inline constexpr int IDC_CHANGE_PASSWORD = 1008;
inline constexpr int IDC_CHANGE_KEY_FILES = 1020;
inline constexpr int IDC_CHANGE_GENERATE = 1022;
inline constexpr int IDC_CHANGE_CONFIRM = 1023;
inline constexpr int IDC_CHANGE_QUALITY_TEXT = 1024;
// Shown only while the new password holds characters the code page lacks.
inline constexpr int IDC_CHANGE_PASSWORD_REFUSED = 1029;

// Mount favourite image.
inline constexpr int IDC_FAVORITE_CHANGE_PASSWORD = 1002;
inline constexpr int IDC_FAVORITE_KEY_FILES = 1003;
inline constexpr int IDC_FAVORITE_PATH = 1006;
inline constexpr int IDC_FAVORITE_PASSWORD = 1008;
inline constexpr int IDC_FAVORITE_READ_ONLY = 1010;
inline constexpr int IDC_FAVORITE_REMOVABLE = 1011;
inline constexpr int IDC_FAVORITE_USE_MOUNT_MANAGER = 1012;
inline constexpr int IDC_FAVORITE_PRESERVE_TIMESTAMP = 1013;
inline constexpr int IDC_FAVORITE_LETTER = 1035;

// Backup image header.
inline constexpr int IDC_BACKUP_BROWSE = 1001;
inline constexpr int IDC_BACKUP_KEY_FILES = 1003;
inline constexpr int IDC_BACKUP_IMAGE = 1006;
inline constexpr int IDC_BACKUP_VERSION = 1007;
inline constexpr int IDC_BACKUP_PASSWORD = 1008;
inline constexpr int IDC_BACKUP_CIPHER = 1009;
inline constexpr int IDC_BACKUP_PATH = 1010;
inline constexpr int IDC_BACKUP_OPEN_IMAGE = 1012;
