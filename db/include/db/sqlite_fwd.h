#pragma once
// SQLite's handle types, declared here so that the layer's headers need not include sqlite3.h.

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_mutex;
