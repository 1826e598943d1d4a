// Ids of tab 3's page (3400-3599). The grid's cell n is IDC_LABEL3_1 + n (0 the bottom-right
// cell, 29 the top-left one); the labels around it are numbered as the script lists them.
#pragma once

#define IDC_LABEL3_1 3400
#define IDC_OPT3_1 3432
#define IDC_LABEL3_2 3433
#define IDC_LABEL3_0 3440
#define IDC_CAPTION3 3460
