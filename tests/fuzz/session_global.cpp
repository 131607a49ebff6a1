// The engine session pointer for the fuzz targets (no session: nothing asks them to stop);
// the program's own definition lives in the service.
#include "core/velto_session.h"

velto_session_t *global_vaz_velto_session = nullptr;
