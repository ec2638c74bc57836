// Time LBFGSB on the extended Rosenbrock function at large n and split the
// time between the objective and the solver's own work. The split uses CPU
// time of the process (one thread), which other load on the machine does not
// inflate; the wall time of the whole solve is printed beside it.
//
// Usage: lbfgsb_benchmark [--sizes N1,N2,...] [--m M1,M2,...] [--csv FILE]
// Defaults: sizes 10000,100000,1000000 and m 5,10. One row per (n, m) is
// printed as soon as its run ends; --csv also writes the rows to FILE.
#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tavo/lbfgsb.h"
#include "mgh_problems.h"

using namespace tavo;

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the process in seconds.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

// Forwards to a test problem and adds up the CPU time of its evaluations.
class TimedProblem : public mgh::ForwardingProblem {
public:
    using ForwardingProblem::ForwardingProblem;

    bool functionValueAndGradient(const Scalar* x, Scalar& f, Scalar* g) override {
        const double start = cpuSeconds();
        const bool ok = ForwardingProblem::functionValueAndGradient(x, f, g);
        _seconds += cpuSeconds() - start;
        return ok;
    }

    double seconds() const { return _seconds; }

private:
    double _seconds = 0;
};

struct Row {
    Index n;
    Index m;
    int status;
    int iterations;
    int evaluations;
    Scalar f;
    Scalar pgNorm;        // infinity norm of the projected gradient at the end
    double wall;          // wall time of the whole solve
    double cpu;           // CPU time of the whole solve
    double objective;     // of which in the objective (CPU)
    long peakRssMiB;      // process high-water mark after the run
};

std::vector<Index> parseList(const char* text) {
    std::vector<Index> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        char* end = nullptr;
        const long long value = std::strtoll(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || value <= 0) {
            std::cerr << "not a positive integer: '" << item << "'\n";
            std::exit(2);
        }
        values.push_back(value);
    }
    return values;
}

long peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;  // ru_maxrss is in KiB on Linux
}

Row run(Index n, Index m) {
    mgh::TestProblem problem = mgh::extendedRosenbrock(n);
    TimedProblem timed(problem);
    LBFGSB solver(timed, m, false);
    const auto start = Clock::now();
    const double cpuStart = cpuSeconds();
    const SolverStatus status = solver.solve();
    const double cpu = cpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const Scalar pgNorm = Eigen::Map<const Vector>(solver.g(), n).lpNorm<Eigen::Infinity>();
    return {n, m, status, solver.iter(), solver.funEval(), solver.f(), pgNorm,
            wall, cpu, timed.seconds(), peakRssMiB()};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Index> sizes = {10000, 100000, 1000000};
    std::vector<Index> memories = {5, 10};
    const char* csvPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--sizes") && hasValue)
            sizes = parseList(argv[++i]);
        else if (!std::strcmp(argv[i], "--m") && hasValue)
            memories = parseList(argv[++i]);
        else if (!std::strcmp(argv[i], "--csv") && hasValue)
            csvPath = argv[++i];
        else {
            std::cerr << "usage: " << argv[0] << " [--sizes N1,N2,...] [--m M1,M2,...] [--csv FILE]\n";
            return 2;
        }
    }

    std::printf("LBFGSB on extended Rosenbrock from (-1.2, 1, ...), default parameters\n");
    std::printf("%9s %3s %6s %6s %6s %12s %10s %9s %9s %13s %10s %10s %9s\n", "n", "m", "status", "iter",
                "funEv", "f", "|pg|_inf", "wall [s]", "cpu [s]", "cpu/iter [ms]", "objective", "solver",
                "peak MiB");
    std::vector<Row> rows;
    for (Index n : sizes) {
        if (n % 2 != 0) {
            std::cerr << "skipping n = " << n << ": extended Rosenbrock needs an even n\n";
            continue;
        }
        for (Index m : memories) {
            std::cerr << "solving n = " << n << ", m = " << m << " ...\n";
            const Row r = run(n, m);
            const double share = r.cpu > 0 ? r.objective / r.cpu : 0.0;
            std::printf("%9lld %3lld %6d %6d %6d %12.5e %10.3e %9.3f %9.3f %13.3f %9.1f%% %9.1f%% %9ld\n",
                        static_cast<long long>(r.n), static_cast<long long>(r.m), r.status, r.iterations,
                        r.evaluations, r.f, r.pgNorm, r.wall, r.cpu,
                        r.iterations > 0 ? 1e3 * r.cpu / r.iterations : 0.0, 100 * share,
                        100 * (1 - share), r.peakRssMiB);
            std::fflush(stdout);
            rows.push_back(r);
        }
    }
    std::printf("status: 0 SOLVED, 1 SUBOPTIMAL, 2 UNBOUNDED, 3 INFEASIBLE, 4 NUM_ERROR, "
                "5 INIT_POINT_ERROR, 6 CALLBACK_STOP; peak MiB is the process high-water mark so far\n");

    if (csvPath) {
        std::ofstream csv(csvPath);
        csv << "problem,n,m,status,iterations,evaluations,f,pg_inf,wall_seconds,cpu_seconds,"
               "objective_cpu_seconds,peak_rss_mib\n";
        csv.precision(17);
        for (const Row& r : rows)
            csv << "ExtendedRosenbrock," << r.n << ',' << r.m << ',' << r.status << ',' << r.iterations << ','
                << r.evaluations << ',' << r.f << ',' << r.pgNorm << ',' << r.wall << ',' << r.cpu << ',' << r.objective << ','
                << r.peakRssMiB << '\n';
        if (!csv) {
            std::cerr << "could not write " << csvPath << '\n';
            return 1;
        }
    }
    return 0;
}
