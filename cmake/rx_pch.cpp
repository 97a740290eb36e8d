// The one source of the target that precompiles the receiver's standard headers.
