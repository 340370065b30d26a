#pragma once
// `qzrtf serve`: the command as an HTTP service.
namespace qz::cli {

// argv[0] is "serve". Returns the exit status: 0 after SIGTERM (or SIGINT) once the requests under
// way are answered, 1 when the service cannot start, 2 for a usage error.
int Serve(int argc, char** argv);

}  // namespace qz::cli
