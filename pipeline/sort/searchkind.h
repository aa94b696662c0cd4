// The three searches: duplicates by name, duplicates by content, every file by date.
#pragma once

enum class SearchKind { name, content, date };
