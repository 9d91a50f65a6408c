// Resource and control numbers of the desktop program. The control ids double as the widgets'
// object names' numbers, so a control is found by the same id the template gives it.
#pragma once

constexpr int IDM_ABOUTBOX = 0x0010;   // command of the About item; the low four bits are free
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDD_MAIN_DIALOG = 102;
constexpr int IDR_MAINFRAME = 128;

constexpr int IDC_STATIC = -1;
constexpr int IDC_START = 1000;
constexpr int IDC_PROGRESS = 1016;
constexpr int IDC_INPUT_FILE = 1019;
constexpr int IDC_OUTPUT_FILE = 1020;
constexpr int IDC_MESSAGE = 1021;
constexpr int IDC_QUALITY = 1027;
constexpr int IDC_HIGH_PROFILE = 1028;
constexpr int IDC_BFRAME = 1029;
constexpr int IDC_DEINTERLACE = 1030;
constexpr int IDC_FPS = 1031;
constexpr int IDC_TIME_LEFT = 1032;
constexpr int IDOK = 1;
