// The PostgreSQL backend of os2/db, through libpq: statements prepared once by their text,
// values sent apart from them (bytes in binary form), result rows taken one at a time, or a
// bounded answer whole in binary form.
#pragma once

#include "os2/db/database.h"

namespace os2::db {

Opened openPostgres(const std::string& url);

}  // namespace os2::db
