// Ids of the status monitor's dialogs and controls.
#pragma once

#define IDD_MAIN 100
#define IDI_STATUSTOOL 101
#define IDD_PAGE_OTHER 102
#define IDD_WAIT 103
#define IDD_PAGE_PROPERTY 104
#define IDD_PAGE_MEDIA 105
// Each of these pages has its own script in res/, its controls the id range it names.
#define IDD_PAGE_CONDITION 106
#define IDD_PAGE_RETRANSFER 107
#define IDD_PAGE_FIX 108
#define IDD_PAGE_LAMINATOR 109
#define IDD_PAGE_SELECT 110
#define IDD_PAGE_LOCK 111
// The maintenance tab's two dialogs (ids 4400-4799 for them and the tab's own new controls).
#define IDD_SUBFORM 112
#define IDD_ADMINFORM 113

#define IDC_SSTAB1 1000
#define IDC_CMDM 1001
#define IDC_PICTURE1 1002

#define IDC_LABEL0_9_0 1100
#define IDC_COMBO0 1101
#define IDC_CMD0_2 1102
#define IDC_FRAME0_0 1110
#define IDC_LABEL0_1 1111
#define IDC_PIC0_4 1112
#define IDC_LABEL0_6 1113
#define IDC_PIC0_5 1114
#define IDC_WEBBROWSER1 1115
#define IDC_PIC0_0 1116
#define IDC_FRAME0_1 1120
#define IDC_FRAME0_2 1121
#define IDC_LABEL0_2 1122
#define IDC_FRAME0_3 1123
#define IDC_PIC0_1 1124
#define IDC_LABEL0_3_0 1125
#define IDC_LABEL0_3_1 1126
#define IDC_LABEL0_3_2 1127
#define IDC_FRAME0_4 1128
#define IDC_PIC0_2 1129
#define IDC_LABEL0_4_0 1130
#define IDC_LABEL0_4_1 1131
#define IDC_LABEL0_4_2 1132
#define IDC_FRAME0_5 1133
#define IDC_PIC0_3 1134
#define IDC_LABEL0_5_0 1135
#define IDC_LABEL0_5_1 1136
#define IDC_FRAME0_6 1137
#define IDC_LABEL0_7 1138
#define IDC_FRAME0_7 1139
#define IDC_LABEL0_8 1140
#define IDC_CMD0_1 1141
#define IDC_LABEL0_9_1 1142
#define IDC_COMBO2_0 1143
#define IDC_LABEL0_9_2 1144
#define IDC_COMBO2_1 1145

// The setting and showing buttons of the pages 1 to 8, and the four of page 9.
#define IDC_CMD_SET 1200
#define IDC_CMD_SHOW 1201
#define IDC_CMD6_0 1210
#define IDC_CMD6_1 1211
#define IDC_CMD6_2 1212
#define IDC_CMD6_3 1213

#define IDC_WAIT_LABEL1 1300

// The printer properties page: value label Label5(n) is IDC_LABEL5_0 + n; the caption labels and
// group frames follow from 1600 (bases with clear low bits: the resource
// compiler adds by or-ing).
#define IDC_LABEL5_0 1536
#define IDC_CAPTION5_0 1600

// The media page: Label4_0(n), Combo4(n), then its captions and frames.
#define IDC_LABEL4_0 1792
#define IDC_COMBO4_0 1808
#define IDC_CAPTION4_0 1856

// The tray pop-up menu's commands.
#define IDM_OPEN 2000
#define IDM_ABOUT 2002
