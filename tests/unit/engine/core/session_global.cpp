// The engine session pointer for the engine tests; the program's own definition lives in
// the service.
#include "core/velto_session.h"

velto_session_t *global_vaz_velto_session = nullptr;
