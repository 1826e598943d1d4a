// What other areas ask of COM: the spooler's own threads keep the process's multithreaded
// apartment in being while a driver's code runs on them, so that code may use COM on a thread
// it has not initialised itself (the implicit multithreaded apartment).
#pragma once

namespace qvplat {

void HoldMultithreadedApartment();
void ReleaseMultithreadedApartment();

}  // namespace qvplat
