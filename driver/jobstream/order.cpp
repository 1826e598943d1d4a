// How pages group into card sides, and so where JR_PAGE_END falls.
#include "jobstream.h"

namespace jobstream {

namespace {

// Any other side value means no grouping: each page then ends its own side.
bool Grouped(const CardGrouping& grouping) { return grouping.side == 16 || grouping.side == 32; }

// The back count matters only for side 32, so {16, 1, 2} gives 1.
int CardPages(const CardGrouping& grouping)
{
    return grouping.front + (grouping.side == 32 ? grouping.back : 0);
}

}  // namespace

int SideGroupSize(BYTE printMode, BYTE kMode, BYTE uvMode)
{
    int pages = 1;
    if ((printMode == 3 || printMode == 19) && kMode == 64) ++pages;
    if ((printMode == 17 || printMode == 18 || printMode == 19) && uvMode == 64) ++pages;
    return pages;
}

// Positions run from 1 to the card's page count; 0 means there is no valid position.
int PagePosition(const CardGrouping& grouping, int pageNumber)
{
    if (!Grouped(grouping)) return 1;
    int card = CardPages(grouping);
    if (card <= 0 || pageNumber <= 0) return 0;
    // With 3 pages to a card, page 4 gives 1 and page 6 gives 0, which stands for the last
    // position, 3.
    int position = pageNumber % card;
    return position == 0 ? card : position;
}

bool PageEndsSide(const CardGrouping& grouping, int pageNumber)
{
    if (!Grouped(grouping)) return true;
    int position = PagePosition(grouping, pageNumber);
    return position == grouping.front || position == CardPages(grouping);
}

bool DocumentEndClosesSide(const CardGrouping& grouping, int lastPageNumber)
{
    // Without the page test, page 0 could be taken for an open side.
    if (!Grouped(grouping) || lastPageNumber <= 0) return false;
    return !PageEndsSide(grouping, lastPageNumber);
}

}  // namespace jobstream
