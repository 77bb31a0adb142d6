// OdbcBackend: the Backend over an ODBC data source (unixODBC), for real database servers.
#pragma once

#include <memory>

#include "Backend.h"

namespace ado::detail {

struct OdbcOptions {
  // Treat the driver as allowing one active statement per connection whatever it reports
  // (SQL_MAX_CONCURRENT_ACTIVITIES), so that drivers like that can be stood in for in tests.
  bool singleActiveStatement = false;
};

// A new, unopened ODBC backend.  Its Open takes a DSN or an ODBC connection string.
std::unique_ptr<Backend> NewOdbcBackend(OdbcOptions options = {});

}  // namespace ado::detail
