// Status_Display: tab 0, the state of the current printer and its laminator, the status page and
// the media panel, and the issue-counter reset.
#pragma once

#include <string>

#include "windows.h"

namespace Status_Display {

constexpr INT16 kPanelReady = 0;
constexpr INT16 kPanelRunning = 1;
constexpr INT16 kPanelError = 2;
constexpr INT16 kPanelAbsent = 3;

extern std::string StatusPagePath;
extern INT16 StatusPageLoaded;
extern INT16 StatusPageState;

// What the last drawing chose, for the window's colouring of the state texts.
extern COLORREF PrinterTextColor;
extern COLORREF LaminatorTextColor;
extern std::string PrinterPicture;    // the name drawn in Pic0(4)
extern std::string LaminatorPicture;  // in Pic0(5), empty when hidden
extern std::string RibbonPicture;     // in Pic0(3), empty when emptied
extern int InkFillTwips;              // -1: the bar is empty
extern int FilmFillTwips;

// The words of a search for printers: 更新's sign and the start's printer panel.
inline constexpr char16_t kSearching[] = u"接続しているプリンターを検索しています。";

void ClearStatusTab();
// The printer panel while the start's search for printers runs.
void ShowSearching();
void ShowStatus();
void ShowMedia();
void SetPageLoaded();
// The pictures the tab's controls hold are the program's: freed before the window goes.
void ReleasePictures();
void ResetIssueCounter();

}  // namespace Status_Display
