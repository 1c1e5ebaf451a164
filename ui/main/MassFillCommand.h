#pragma once
// The main frame's "Mass fill": the dialog and, after OK, one fill task per
// accepted missing list for the collection of that name, into the chosen
// output folder.
class wxWindow;
void RunMassFill(wxWindow* parent);
