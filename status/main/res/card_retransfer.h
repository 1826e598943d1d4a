// Ids of tab 2's page (3200-3399). A grid's cell n is its base + n (0 the bottom-right cell, 29
// the top-left one); the labels around a grid are numbered as the script lists them.
#pragma once

#define IDC_LABEL2_3 3200
#define IDC_LABEL2_4 3232
#define IDC_HSCROLL2 3264
#define IDC_LABEL2_5 3266
#define IDC_SWATCH2 3270
#define IDC_LABEL2_1 3280
#define IDC_LABEL2_2 3300
#define IDC_CAPTION2 3330
