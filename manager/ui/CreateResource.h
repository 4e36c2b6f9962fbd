// Resource numbers of the create wizard, the format progress dialog and the password generator:
// their templates and control ids, as the windows were designed with them.
#pragma once

// Templates.
inline constexpr int IDD_CREATE_STEP1 = 107;
inline constexpr int IDD_CREATE_STEP2 = 108;
inline constexpr int IDD_FORMAT_PROGRESS = 109;
inline constexpr int IDD_GEN_PASSWORD = 136;

// Create wizard, step 1.
inline constexpr int IDC_CREATE_BROWSE = 1001;
inline constexpr int IDC_CREATE_PATH = 1006;
inline constexpr int IDC_CREATE_DONT_ADD_TO_RECENT = 1010;
inline constexpr int IDC_CREATE_SIZE = 1017;
inline constexpr int IDC_CREATE_SIZE_UNIT = 1018;
inline constexpr int IDC_CREATE_QUICK_FORMAT = 1019;
// Create wizard, step 2.
inline constexpr int IDC_CREATE_QUALITY_BAR = 1005;
inline constexpr int IDC_CREATE_PASSWORD = 1008;
inline constexpr int IDC_CREATE_KEY_FILES = 1020;
inline constexpr int IDC_CREATE_GENERATE = 1022;
inline constexpr int IDC_CREATE_CONFIRM = 1023;
inline constexpr int IDC_CREATE_QUALITY_TEXT = 1024;
inline constexpr int IDC_CREATE_CIPHER = 1028;
// Shown only while the password holds characters the code page lacks.
inline constexpr int IDC_CREATE_PASSWORD_REFUSED = 1029;

// Format progress dialog.
inline constexpr int IDC_FORMAT_PROGRESS = 1004;
// The percentage done and the time left, above the bar.
inline constexpr int IDC_FORMAT_STATUS = 1005;

// Password generator.
inline constexpr int IDC_GEN_PASSWORD = 1008;
inline constexpr int IDC_GEN_GENERATE = 1003;
inline constexpr int IDC_GEN_UPPER = 1010;
inline constexpr int IDC_GEN_LOWER = 1011;
inline constexpr int IDC_GEN_EASY_TO_READ = 1012;
inline constexpr int IDC_GEN_NUMBERS = 1013;
inline constexpr int IDC_GEN_SPECIAL = 1014;
inline constexpr int IDC_GEN_CUSTOM = 1015;
inline constexpr int IDC_GEN_CUSTOM_SET = 1026;
inline constexpr int IDC_GEN_LENGTH = 1027;
