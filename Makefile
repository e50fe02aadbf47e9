# The two commands of the README. Everything else lives in CMake and scripts/.
.PHONY: run test

JOBS ?= $(shell nproc)

run:
	scripts/install-deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target clatterly clatterlyctl
	build/release/clatterly $(ARGS)

test:
	scripts/install-deps --test
	scripts/run-tests
