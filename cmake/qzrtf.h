#pragma once
// qzrtf: fills RTF templates with data. The one header a program includes: the report component,
// the user-defined function list, the in-memory data set and the data sets over SQLite, PostgreSQL,
// CSV and JSON.
#include "report/qzrtf.h"
#include "udf/qzfunc.h"
#include "platform/codepage.h"
#include "platform/formatsettings.h"
#include "platform/memdataset.h"
#include "data/csvdataset.h"
#include "data/jsondataset.h"
#include "data/sqlitedataset.h"
#include "data/pgdataset.h"
