// Placeholder until the virtual session lands: ferrow --virtual reports that it is not available.
#include "app/virtual_session.h"

std::unique_ptr<CVirtualSession> CVirtualSession::Start() { return nullptr; }
