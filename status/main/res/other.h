// Ids of tab 9's page and of its two dialogs, the command log (SubForm) and the user rights
// (AdminForm). Indexed groups are BASE + n.
#pragma once

// The page: Frame6(n), Opt6(n), Label6_2(n), the file choice and the command log's label.
#define IDC_FRAME6_0 4400
#define IDC_OPT6_0 4410
#define IDC_LABEL6_2_0 4420
#define IDC_LABEL6_1 4430
#define IDC_DRIVE6 4440
#define IDC_VIEW6 4441
#define IDC_DIR6 4442
#define IDC_HSCROLL6 4443
#define IDC_FILE6 4444
#define IDC_TEXT6 4445

// SubForm: Frame5(n), Cmd5(n) and its file choice.
#define IDC_FRAME5_0 4500
#define IDC_CMD5_0 4510
#define IDC_DRIVE5 4520
#define IDC_VIEW5 4521
#define IDC_DIR5 4522
#define IDC_HSCROLL5 4523
#define IDC_FILE5 4524
#define IDC_TEXT5 4525

// AdminForm: Check1(n) stands for UserRights item n; Frame1, Frame2 and Cmd1(n).
#define IDC_CHECK1_0 4600
#define IDC_FRAME1 4620
#define IDC_FRAME2 4621
#define IDC_ADMIN_CMD1_0 4630
