// Tab 6's controls (ids 3600-3799). An indexed control group is its base plus the index:
// Frame8(n) is IDC_FRAME8_0 + n, an option pair Opt8_k(0), (1) is IDC_OPT8_k and the next id.
#pragma once

#define IDC_FRAME8_0 3600
#define IDC_LABEL8_0 3620
#define IDC_HSCROLL8_0 3640
#define IDC_OPT8_1 3650
#define IDC_OPT8_2 3652
#define IDC_OPT8_3 3654
#define IDC_OPT8_4 3656
#define IDC_COMBO8_1 3660
#define IDC_COMBO8_2 3661
#define IDC_COMBO8_3 3662
#define IDC_COMBO8_4 3663
