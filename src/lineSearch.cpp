#include "lineSearch.h"

void dcsrch(double&, double&, double&, double, double, double, double, double, TaskType& task) { task = ERROR; }
void dcstep(double&, double&, double&, double&, double&, double&, double&, double, double, bool&, double, double) {}
