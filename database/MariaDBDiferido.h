#pragma once

#include "BibliotecaDiferida.h"

// MariaDB Connector/C, opened at the first connection to a database server.
BibliotecaDiferida& bibliotecaMariaDB();
