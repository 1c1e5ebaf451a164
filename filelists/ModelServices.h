#pragma once
// Connects the file lists to the collection model: installs the model's hooks
// the file lists answer, once at start-up after the document exists.
void InstallFileListServices();
