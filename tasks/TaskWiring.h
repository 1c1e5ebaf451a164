#pragma once
// The tasks' answers to the model's hooks (model/ModelHooks.h): the log line
// of a collection whose CSV the setup dialog changed. The program installs
// them once at start-up, from its one wiring function.
void InstallTaskWiring();
