#pragma once
// The PostgreSQL client library, loaded when a report first uses PostgreSQL. A program that links
// it pays for it (and for the TLS, Kerberos and LDAP libraries it brings) at every start, about
// 20 ms here, though most reports never read from PostgreSQL.
#include <libpq-fe.h>

namespace qz {

// The functions this program calls, under their own names.
#define QZ_LIBPQ_FUNCTIONS(X)                                                                             \
  X(PQcancel) X(PQclear) X(PQconnectdbParams) X(PQconninfoFree) X(PQconninfoParse) X(PQconsumeInput)      \
  X(PQenterPipelineMode) X(PQerrorMessage) X(PQexec) X(PQfinish) X(PQflush) X(PQfmod) X(PQfname)         \
  X(PQfreeCancel) X(PQfreemem) X(PQftype) X(PQgetCancel) X(PQgetResult) X(PQgetisnull) X(PQgetlength)    \
  X(PQgetvalue) X(PQisBusy) X(PQnfields) X(PQnparams) X(PQntuples) X(PQpipelineSync) X(PQresultErrorField) \
  X(PQresultErrorMessage) X(PQresultStatus) X(PQsendDescribePrepared) X(PQsendPrepare) X(PQsendQueryParams) \
  X(PQsendQueryPrepared) X(PQserverVersion) X(PQsetSingleRowMode) X(PQsetnonblocking) X(PQsocket)         \
  X(PQstatus) X(PQtransactionStatus)

struct TLibPq {
#define QZ_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
  QZ_LIBPQ_FUNCTIONS(QZ_LIBPQ_MEMBER)
#undef QZ_LIBPQ_MEMBER
};

// The library, loaded on the first call; raises EDatabaseError when it cannot be loaded.
const TLibPq& LibPq();

}  // namespace qz
