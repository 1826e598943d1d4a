// Tab 1's controls (ids 3000-3199). An indexed control group is its base plus the index:
// HScroll1(n) is IDC_HSCROLL1_0 + n, an option pair Opt1_k(0), (1) is IDC_OPT1_k and the next id.
#pragma once

#define IDC_HSCROLL1_0 3000
#define IDC_LABEL1_1_0 3010
#define IDC_LABEL1_2_0 3020
#define IDC_LABEL1_3_0 3030
#define IDC_OPT1_1 3040
#define IDC_OPT1_2 3042
#define IDC_OPT1_3 3044
#define IDC_OPT1_4 3046
#define IDC_OPT1_5 3048
#define IDC_OPT1_6 3050
#define IDC_OPT1_7 3052
#define IDC_OPT1_8 3054
#define IDC_OPT1_9 3056
#define IDC_COMBO1_1 3060
#define IDC_COMBO1_2 3061
// Frame1(n): 8 holds the ISO mode, 13 the JIS mode.
#define IDC_FRAME1_0 3070
