#pragma once
// After the compile pass the report knows how the template will move through each data set. A data
// set that at most one scan block reads, and that nothing else moves back, is read forward once
// (TDataSet::SetAccess): one whose source can be read again may then stream its records instead of
// keeping them all. A scan nested in another scan starts again for each record of the outer scan,
// so it counts as forward once only when its data set follows the outer scan's data set as a
// detail (it is read anew for each outer record anyway).
//
// Navigation that the blocks do not show (PRIOR, LAST, FIRST in expressions, the host's own
// navigation in user-defined functions) stays correct on a data set told it is read forward once:
// such a data set reads its source again once and keeps its records from then on.
#include <vector>

#include "platform/dataset.h"

namespace qz {

class TQzScans;

// For each data set, in order: true when the compiled blocks read it forward once. With
// `hostMayNavigate` (scan event handlers, which may move data sets or scan selected rows) none is.
std::vector<bool> DataSetsReadForwardOnce(const std::vector<TDataSet*>& dataSets, const TQzScans& blocks,
                                          bool hostMayNavigate);

// Tells every data set what DataSetsReadForwardOnce found.
void TellDataSetAccess(const std::vector<TDataSet*>& dataSets, const TQzScans& blocks, bool hostMayNavigate);

}  // namespace qz
