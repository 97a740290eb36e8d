// The one source of the target that precompiles GoogleTest's headers for the test executables.
