// Ids of tab 7's page (printer selection and network) and of its dialogs: 3800-4199.
#pragma once

// The page. An indexed group `X`(n) is IDC_X + n.
#define IDC_COMBO7_1 3800
#define IDC_OPTION7_5 3802
#define IDC_COMMAND7_1 3804
#define IDC_TEXT7 3810
#define IDC_OPTION7_1 3816
#define IDC_OPTION7_2 3818
#define IDC_LABEL7_3 3820
#define IDC_COMBO7_2 3830
#define IDC_LABEL7_4 3832
#define IDC_COMMAND7_3 3836
#define IDC_OPTION7_6 3838
#define IDC_COMMAND7_4 3840
#define IDC_OPTION7_3 3842
#define IDC_OPTION7_4 3844
#define IDC_COMMAND7_2 3846
#define IDC_FRAME7 3850

// IPv6SetForm and IPv6GetForm: Text1(n), Label1(n), Cmd1(n).
#define IDD_IPV6SETFORM 3900
#define IDD_IPV6GETFORM 3901
#define IDC_V6_TEXT1 3910
#define IDC_V6_LABEL1 3920
#define IDC_V6_CMD1 3930
#define IDC_V6_FRAME 3935

// IPsecForm, IPsecSubForm (the file chooser) and IPsecPwdForm.
#define IDD_IPSECFORM 3940
#define IDD_IPSECSUBFORM 3941
#define IDD_IPSECPWDFORM 3942
#define IDC_SEC_COMBO1 3950
#define IDC_SEC_COMMAND1 3951
#define IDC_SEC_COMMAND2 3952
#define IDC_SEC_FRAME 3953
#define IDC_SEC_LABEL 3954
#define IDC_SUB_DRIVE5 3960
#define IDC_SUB_DIR5 3961
#define IDC_SUB_HSCROLL5 3962
#define IDC_SUB_FILE5 3963
#define IDC_SUB_TEXT5 3964
#define IDC_SUB_CMD5 3965
#define IDC_SUB_VIEW5 3967
#define IDC_SUB_FRAME 3968
#define IDC_PWD_LABEL 3970
#define IDC_PWD_TEXT1 3971
#define IDC_PWD_COMMAND1 3972
