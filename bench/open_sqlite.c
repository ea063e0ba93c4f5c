/* The start-up benchmark's baseline: a small program that opens the application's SQLite file and reads
 * its schema, the least that any program working on that file must do. Exits 0 on success. */
#include <sqlite3.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DATABASE\n", argv[0]);
        return 2;
    }
    sqlite3* db = NULL;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK) return 1;
    sqlite3_stmt* statement = NULL;
    int status = 1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema", -1, &statement, NULL) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) > 0) {
        status = 0;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return status;
}
