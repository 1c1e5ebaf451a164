#pragma once
// The links' share of the tasks' hooks: the new-CSV check the scheduler
// queues, and the self-update's check, download and start. The program
// installs them once at start-up; without them the scheduler queues no
// new-CSV check and the update steps answer "failed".
#include <string>

void InstallLinkTaskBodies();

// The web addresses of the start-up file (nimbarcheck.ini beside the
// program), section [Web]: "UpdateAddress", the folder of the program's
// updates, and "RepositoryAddress", the base of the built-in repository site
// (used when the script lists no site). Each is an http or https address; a
// "/" is added when it does not end with one. A missing or empty key leaves
// the address unset (nothing is asked there); another value is refused with
// a log line.
void ReadWebAddresses(const std::string& mainIniPath);
