#pragma once
// The task bodies of this library behind the hooks the scheduler, the
// maintenance jobs and the marked-collection operations call (TaskBodies.h,
// QueuedOperations.h): moves, purges, hunts and verifications. The program
// installs them once at start-up; tests install them or their own recorders.
void InstallTaskWiring();
