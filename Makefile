# `make run`: install what is missing, build, start QuillPoster. `make test`: install, build, run every test.
.PHONY: all build run test bench clean

all: build

build:
	scripts/build

run:
	scripts/run

test:
	scripts/test

bench:
	scripts/build
	scripts/bench

clean:
	rm -rf build
