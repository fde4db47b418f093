# The entry to every build of the firmware. See README.md.
#   make run     install what is missing, build everything, boot the firmware here
#                (ROOT_PASSWORD=... gives root that password for the run)
#   make check   install what is missing, build, run every test
#   make deps    install the Debian packages the build and the tests need
#   make build   host and target builds (build/host, build/mipsel)
#   make image   the boot image and its nested containers (build/image)
#   make run-target  boots the boot image's root file system on a MIPS kernel
#                under qemu (sim/target/run-target)

SHELL := /bin/bash
JOBS  ?= $(shell nproc)
HOST  := build/host
TGT   := build/mipsel

.PHONY: all deps build host target image check run run-target clean

# Root's password for `make run`, handed to the runner as written (make
# would expand a "$" in it otherwise).
ifdef ROOT_PASSWORD
override ROOT_PASSWORD := $(value ROOT_PASSWORD)
export ROOT_PASSWORD
endif

all: build

deps:
	@tools/deps.sh

$(HOST)/build.ninja: | deps
	cmake -S . -B $(HOST) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFW_FUZZ=ON

$(TGT)/build.ninja: | deps
	cmake -S . -B $(TGT) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mipsel-linux-gnu.cmake -DCMAKE_BUILD_TYPE=MinSizeRel

host: deps $(HOST)/build.ninja
	cmake --build $(HOST) -j $(JOBS)

target: deps $(TGT)/build.ninja
	cmake --build $(TGT) -j $(JOBS)

build: host target

image: target
	image/build-image $(TGT) build/image

check: build image
	tools/check.sh $(HOST)

run: build image
	tools/run.sh $(HOST)

run-target: build image
	sim/target/run-target

clean:
	rm -rf build
