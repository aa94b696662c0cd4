// The SQLite backend of os2/db: one file, statements kept prepared by their text.
#pragma once

#include "os2/db/database.h"

namespace os2::db {

Opened openSqlite(const std::string& path, bool create);

}  // namespace os2::db
