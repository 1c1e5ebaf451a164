// Included inside class CSeriesData (model/SeriesData.h). Declarations of the
// per-trigger settings in "NMC_Paths.ini" and the trigger totals go here;
// their definitions live in the accessor work's own .cpp files.
public:

// --- trigger settings and totals (SeriesDataMembers.inl) ---
#include "model/SeriesDataMembers.inl"
