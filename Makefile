# One entry point for building and testing, the same on every machine.
#
#   make test      C++ core tests, then the Python tests on every interpreter
#                  in PYTHONS (each in its own venv under .venv/)
#   make check     the checking runs: sanitizers, allocation failures, the
#                  debug interpreter, valgrind (what CI runs after make test)
#   make demo      build for the default python3 and run the demo
#   make bench     step benchmarks: the engine, tick(), the literal step, the
#                  Numba and NumPy+SciPy peers, the floor, peak memory
#   make format    lay out the C++ sources as .clang-format says (the lint
#                  test of make test checks it)
#
# PYTHONS holds pyenv version prefixes; the newest installed match is used.
# LEGS: how many interpreters' tests run at once (CI runs two on its two
# cores); with more than one, each leg's output is printed when all end.

PYTHONS ?= 3.8 3.9 3.10 3.11 3.12 3.13
LEGS    ?= 1
BUILD   ?= build
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: test core-test python-test check demo bench format clean

test: core-test python-test

core-test:
	cmake -S . -B $(BUILD)/core -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCONTAGIX_BUILD_EXTENSION=OFF -DCONTAGIX_BUILD_TESTS=ON
	cmake --build $(BUILD)/core -j $(JOBS)
	$(BUILD)/core/core_tests --gtest_brief=1

python-test:
	@tools/python-legs $(LEGS) $(PYTHONS)

check:
	bash tools/check

demo:
	@tools/with-python default tools/demo

bench:
	bench/run --write

format:
	git ls-files -z -- '*.cpp' '*.hpp' '*.h' | xargs -0 clang-format -i

clean:
	rm -rf $(BUILD) .venv

# Release artefacts and the documentation site.
#   make dist      sdist + one manylinux wheel per interpreter in DIST_PYTHONS
#                  into dist/, checked by twine, then each installed and used
#                  in a fresh venv with no compiler on the PATH
#   make docs      the documentation site into build/docs/html (warnings fail)
DIST_PYTHONS ?= 3.8 3.9 3.10 3.11 3.12 3.13

.PHONY: dist docs

dist:
	DIST_PYTHONS="$(DIST_PYTHONS)" tools/dist

docs:
	tools/with-python default tools/docs
