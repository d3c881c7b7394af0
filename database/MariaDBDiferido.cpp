// The MariaDB Connector/C functions the program calls, as stubs that open the library on first
// use (BibliotecaDiferida) and pass the call on. ConexionBD opens it before any handle and
// reports a missing library; the fallbacks below only keep a stray call from crashing.
#include "MariaDBDiferido.h"

#include <mysql.h>

namespace {

// Asks the shared library for the named symbol and casts it to the stub's own function-pointer
// type; the stubs read a null result as a function that could not be found and use their fallback
// instead.
template <typename F> F buscar(const char* nombre) {
    return reinterpret_cast<F>(bibliotecaMariaDB().simbolo(nombre));
}

// Returned by the two error-number stubs when the library is absent, so a caller that checks for a
// nonzero error number still sees a failure, with sinBiblioteca as its text.
constexpr unsigned errorDesconocido = 2000; // CR_UNKNOWN_ERROR
const char* const sinBiblioteca = "biblioteca cliente de MariaDB no disponible";

} // namespace

// A function-local static, built on the first call from any thread and shared by every stub
// afterwards; the name is handed to BibliotecaDiferida as it stands.
BibliotecaDiferida& bibliotecaMariaDB() {
    static BibliotecaDiferida b("libmariadb.so.3");
    return b;
}

// One stub: resolves the real function once (a thread-safe static) and forwards the call.
#define MARIADB_DIFERIDA(R, nombre, fallo, parametros, argumentos)                                 \
    R STDCALL nombre parametros {                                                                  \
        static const auto real = buscar<decltype(&nombre)>(#nombre);                               \
        return real ? real argumentos : fallo;                                                     \
    }
// The variant for functions that return nothing: with no value to fall back on, a missing function
// turns the call into a no-op, which is what mysql_close and mysql_free_result become without the
// library.
#define MARIADB_DIFERIDA_VOID(nombre, parametros, argumentos)                                      \
    void STDCALL nombre parametros {                                                               \
        static const auto real = buscar<decltype(&nombre)>(#nombre);                               \
        if (real) {                                                                                \
            real argumentos;                                                                       \
        }                                                                                          \
    }

extern "C" {

// Each stub is defined under the exact name and signature that mysql.h declares, since
// decltype(&nombre) takes the declared type. The fallbacks follow the library's own failure
// conventions, 1 for int and my_bool status codes, nullptr for handles, results and rows, 0 for
// counts, so callers' usual checks take their error path. The lookup is a static, so a function
// not found on its first call stays unresolved for the rest of the run.
MARIADB_DIFERIDA(int, mysql_server_init, 1, (int argc, char** argv, char** groups),
                 (argc, argv, groups))
MARIADB_DIFERIDA(MYSQL*, mysql_init, nullptr, (MYSQL * m), (m))
MARIADB_DIFERIDA(int, mysql_options, 1, (MYSQL * m, enum mysql_option o, const void* a), (m, o, a))
MARIADB_DIFERIDA(MYSQL*, mysql_real_connect, nullptr,
                 (MYSQL * m, const char* host, const char* user, const char* passwd, const char* db,
                  unsigned int port, const char* unix_socket, unsigned long flags),
                 (m, host, user, passwd, db, port, unix_socket, flags))
MARIADB_DIFERIDA_VOID(mysql_close, (MYSQL * m), (m))
MARIADB_DIFERIDA(unsigned int, mysql_errno, errorDesconocido, (MYSQL * m), (m))
MARIADB_DIFERIDA(const char*, mysql_error, sinBiblioteca, (MYSQL * m), (m))
MARIADB_DIFERIDA(int, mysql_real_query, 1, (MYSQL * m, const char* q, unsigned long n), (m, q, n))
MARIADB_DIFERIDA(MYSQL_RES*, mysql_store_result, nullptr, (MYSQL * m), (m))
MARIADB_DIFERIDA(unsigned int, mysql_field_count, 0, (MYSQL * m), (m))
MARIADB_DIFERIDA(my_ulonglong, mysql_affected_rows, 0, (MYSQL * m), (m))
MARIADB_DIFERIDA(unsigned int, mysql_num_fields, 0, (MYSQL_RES * r), (r))
MARIADB_DIFERIDA(MYSQL_FIELD*, mysql_fetch_fields, nullptr, (MYSQL_RES * r), (r))
MARIADB_DIFERIDA(MYSQL_ROW, mysql_fetch_row, nullptr, (MYSQL_RES * r), (r))
MARIADB_DIFERIDA(unsigned long*, mysql_fetch_lengths, nullptr, (MYSQL_RES * r), (r))
MARIADB_DIFERIDA_VOID(mysql_free_result, (MYSQL_RES * r), (r))

MARIADB_DIFERIDA(MYSQL_STMT*, mysql_stmt_init, nullptr, (MYSQL * m), (m))
MARIADB_DIFERIDA(int, mysql_stmt_prepare, 1, (MYSQL_STMT * s, const char* q, unsigned long n),
                 (s, q, n))
MARIADB_DIFERIDA(my_bool, mysql_stmt_bind_param, 1, (MYSQL_STMT * s, MYSQL_BIND* b), (s, b))
MARIADB_DIFERIDA(my_bool, mysql_stmt_bind_result, 1, (MYSQL_STMT * s, MYSQL_BIND* b), (s, b))
MARIADB_DIFERIDA(int, mysql_stmt_execute, 1, (MYSQL_STMT * s), (s))
MARIADB_DIFERIDA(MYSQL_RES*, mysql_stmt_result_metadata, nullptr, (MYSQL_STMT * s), (s))
MARIADB_DIFERIDA(unsigned long long, mysql_stmt_affected_rows, 0, (MYSQL_STMT * s), (s))
MARIADB_DIFERIDA(my_bool, mysql_stmt_attr_set, 1,
                 (MYSQL_STMT * s, enum enum_stmt_attr_type t, const void* a), (s, t, a))
MARIADB_DIFERIDA(int, mysql_stmt_store_result, 1, (MYSQL_STMT * s), (s))
MARIADB_DIFERIDA(int, mysql_stmt_fetch, 1, (MYSQL_STMT * s), (s))
MARIADB_DIFERIDA(int, mysql_stmt_fetch_column, 1,
                 (MYSQL_STMT * s, MYSQL_BIND* b, unsigned int columna, unsigned long desde),
                 (s, b, columna, desde))
MARIADB_DIFERIDA(unsigned int, mysql_stmt_errno, errorDesconocido, (MYSQL_STMT * s), (s))
MARIADB_DIFERIDA(const char*, mysql_stmt_error, sinBiblioteca, (MYSQL_STMT * s), (s))
MARIADB_DIFERIDA(my_bool, mysql_stmt_close, 1, (MYSQL_STMT * s), (s))

} // extern "C"
