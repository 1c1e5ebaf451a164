#pragma once
// The links' share of the tasks' hooks: the new-CSV check the scheduler
// queues, and the self-update's check, download and start. The program
// installs them once at start-up; without them the scheduler queues no
// new-CSV check and the update steps answer "failed".
void InstallLinkTaskBodies();
