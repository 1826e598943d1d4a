// Tab 8's controls (ids 4200-4399). Opt9(n) is IDC_OPT9_0 + n, Text9_2(n) IDC_TEXT9_2_0 + n.
#pragma once

#define IDC_FRAME9_0 4200
#define IDC_FRAME9_1 4201
#define IDC_LABEL9_1 4210
#define IDC_OPT9_0 4220
#define IDC_TEXT9_2_0 4230
#define IDC_CAPTION9_0 4240
