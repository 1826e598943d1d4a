// The user rights dialog's unit; it does nothing yet.
#include "tab_units.h"

namespace Admin_Set {
void NoOperation() {}
}  // namespace Admin_Set
