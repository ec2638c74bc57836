cdef int check_arguments(int num_corr, double[:] x0, double[:] lb, double[:] ub, double[:] y0=*,
                         double[:] cl=*, double[:] cu=*) except -1
