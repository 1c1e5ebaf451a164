// Included inside class CNimbarCheckDoc (model/NimbarCheckDoc.h).
// Declarations of further document operations of the accessor work go here.
public:
