// Not built yet: no start is marked.
#include "launcher/cold_startup.h"

namespace ColdStartUp {
class ColdStartEvent {};
void ColdStartEventCloser::operator()(ColdStartEvent* event) const { delete event; }
ColdStartEventHandle InitColdStartUp() { return nullptr; }
}  // namespace ColdStartUp
