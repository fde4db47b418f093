"""Runs a loader image in Unicorn as the board would.

RAM sits at the cached kernel segment (Unicorn folds the uncached segment
onto the same physical memory), the console UART's register block answers
at 0xBE000C00 as a 16550 does, and the image is placed where the resident
boot loader puts it and entered with chosen a0..a3 and Status.

Used by the tests in tests/ and by bench/loader. Debian's /usr/bin/python3
has the unicorn and elftools modules.
"""

import ctypes
import os
import struct
from dataclasses import dataclass, field

import unicorn
from unicorn import mips_const as M
from unicorn.unicorn_const import (UC_ARCH_MIPS, UC_HOOK_BLOCK, UC_HOOK_CODE,
                                   UC_HOOK_INTR, UC_HOOK_MEM_WRITE,
                                   UC_MODE_LITTLE_ENDIAN, UC_MODE_MIPS32)

KERNEL_LOAD_ADDRESS = 0x80001000
LOADER_LINK_BASE = 0x82000000
RAM_BASE = 0x80000000
RAM_SIZE = 64 << 20
UART_PAGE = 0xBE000000
UART_THR = 0xC00
UART_LSR = 0xC14
LSR_IDLE = 0x60  # transmit holding register and transmitter empty
LSR_TEMT = 0x40

HALT_TEXT = b"\nSystem halted!\n"
FATAL_TEXT = b"fatal error in lp_Print!"

STOP_LOOP_TURNS = 200

# Status with IE, EXL, ERL and user mode set, an interrupt mask and BEV:
# start-up must clear the first four and keep the rest.
ENTRY_STATUS = 0x0040FF17


def wire(text):
    """A message as the console puts it on the wire: LF becomes LF CR."""
    if isinstance(text, str):
        text = text.encode()
    return text.replace(b"\n", b"\n\r")


@dataclass
class UartLog:
    text: bytearray = field(default_factory=bytearray)
    # Each access as (kind, offset, size, value): kind "r" or "w".
    accesses: list = field(default_factory=list)
    violations: list = field(default_factory=list)


@dataclass
class Result:
    console: bytes
    stop: str                # "break", "handoff", "halt", "fatal", "loop", "limit"
    handoff: dict            # registers at the jump to the kernel, or None
    main_entry: dict         # state when decompress_and_boot starts, or None
    cache_ops: list          # (op, address) in execution order
    uart: UartLog
    loop: dict               # the stop loop: turns, instructions, output meanwhile
    instructions: int        # executed in all
    decoder_instructions: int  # of them inside the decoder
    handoff_instructions: tuple  # (all, decoder) up to the jump to the kernel
    bad_writes: list         # (address, size) of writes into forbidden ranges
    emu: object

    def standin_report(self):
        """The stand-in kernel's line as a dict of names to values."""
        marker = b"standin kernel:"
        at = self.console.find(marker)
        if at < 0:
            return None
        line = self.console[at + len(marker):].split(b"\n")[0].decode()
        return {k: int(v, 16) for k, v in (p.split("=") for p in line.split())}


class _Counters(ctypes.Structure):
    _fields_ = [("total", ctypes.c_uint64), ("inside", ctypes.c_uint64),
                ("inside_begin", ctypes.c_uint64), ("inside_end", ctypes.c_uint64)]


def _counter_library():
    path = os.environ.get("LOADER_COUNT_HOOK")
    if not path:
        build = os.environ.get("FW_BUILD", "build/host")
        path = os.path.join(build, "sim", "loader", "libloader_count_hook.so")
    return ctypes.CDLL(path)


class LoaderEmu:
    def __init__(self, image, load=KERNEL_LOAD_ADDRESS, args=(0, 0, 0, 0),
                 status=ENTRY_STATUS, busy_reads=2, symbols=None, ram_size=RAM_SIZE):
        self.image = bytes(image)
        self.load = load
        self.args = args
        self.symbols = symbols or {}
        self.busy_reads = busy_reads
        self.uc = unicorn.Uc(UC_ARCH_MIPS, UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN)
        self.uc.ctl_set_cpu_model(M.UC_CPU_MIPS32_74KF)
        self.uc.mem_map(RAM_BASE, ram_size)
        self.uc.mmio_map(UART_PAGE, 0x1000, self._uart_read, None, self._uart_write, None)
        self.uc.mem_write(load, self.image)
        for reg, value in zip((M.UC_MIPS_REG_A0, M.UC_MIPS_REG_A1, M.UC_MIPS_REG_A2, M.UC_MIPS_REG_A3), args):
            self.uc.reg_write(reg, value & 0xFFFFFFFF)
        self.uc.reg_write(M.UC_MIPS_REG_CP0_STATUS, status)
        self.uc.reg_write(M.UC_MIPS_REG_SP, 0x80000F00)
        self.uart = UartLog()
        self._busy = 0
        self._stop = None
        self._text_end = None
        self._loop_hits = 0
        self.loop = None
        self._stop_at_handoff = False
        self.handoff = None
        self.main_entry = None
        self._handoff_counts = None
        self.bad_writes = []
        self.cache_ops = []
        self._entry_hits = 0

    # The UART: LSR shows the transmitter busy for a few reads after every
    # character, then empty; THR takes the low byte of a word.
    def _uart_read(self, uc, offset, size, user_data):
        value = 0
        if offset == UART_LSR and size == 4:
            if self._busy > 0:
                self._busy -= 1
            else:
                value = LSR_IDLE
        else:
            self.uart.violations.append(("r", offset, size))
        self.uart.accesses.append(("r", offset, size, value))
        return value

    def _uart_write(self, uc, offset, size, value, user_data):
        self.uart.accesses.append(("w", offset, size, value))
        if offset != UART_THR or size != 4:
            self.uart.violations.append(("w", offset, size))
            return
        if self._busy > 0:
            self.uart.violations.append(("write while busy", offset, size))
        self.uart.text.append(value & 0xFF)
        self._busy = self.busy_reads
        text = self.uart.text
        # Noted only: stopping inside an MMIO callback would leave the CPU in
        # the middle of the store. The run ends in the stop loop's hook.
        if text.endswith(wire(HALT_TEXT)):
            self._text_end = "halt"
        elif text.endswith(FATAL_TEXT):
            self._text_end = "fatal"

    def _request_stop(self, why):
        if self._stop is None:
            self._stop = why
            self.uc.emu_stop()

    def _on_stop_loop(self, uc, address, size, user_data):
        # Each hit is one turn of the loader's endless stop loop; after a few
        # hundred turns with nothing printed the stop is taken as final.
        self._loop_hits += 1
        if self._loop_hits == 1:
            self._loop_start = (self._counters.total, len(self.uart.text))
        elif self._loop_hits == STOP_LOOP_TURNS + 1:
            total, text = self._loop_start
            self.loop = {"turns": STOP_LOOP_TURNS, "instructions": self._counters.total - total,
                         "output": len(self.uart.text) - text}
            self._request_stop(self._text_end or "loop")

    def _regs(self):
        r = self.uc.reg_read
        return {"pc": r(M.UC_MIPS_REG_PC), "a0": r(M.UC_MIPS_REG_A0), "a1": r(M.UC_MIPS_REG_A1),
                "a2": r(M.UC_MIPS_REG_A2), "a3": r(M.UC_MIPS_REG_A3), "sp": r(M.UC_MIPS_REG_SP),
                "status": r(M.UC_MIPS_REG_CP0_STATUS)}

    def _on_kernel_entry(self, uc, address, size, user_data):
        # The first hit is our own start when entered at the load address.
        self._entry_hits += 1
        if self._entry_hits == 1 and self.load == KERNEL_LOAD_ADDRESS:
            return
        if self.handoff is None:
            self.handoff = self._regs()
            self._handoff_counts = (self._counters.total, self._counters.inside)
            if self._stop_at_handoff:
                self._request_stop("handoff")

    def _on_main_entry(self, uc, address, size, user_data):
        if self.main_entry is None:
            regs = self._regs()
            bss = self.symbols["_extent_end"]
            regs["bss"] = bytes(uc.mem_read(bss, 32))
            regs["instructions"] = self._counters.total
            self.main_entry = regs

    def _on_forbidden_write(self, uc, access, address, size, value, user_data):
        if self.main_entry is not None and self.handoff is None:
            self.bad_writes.append((address, size))

    def _on_cache(self, uc, address, size, user_data):
        word = struct.unpack("<I", uc.mem_read(address, 4))[0]
        if word >> 26 != 0x2F:
            return  # the code at this address has been replaced since
        base = (word >> 21) & 31
        op = (word >> 16) & 31
        offset = struct.unpack("<h", struct.pack("<H", word & 0xFFFF))[0]
        reg = uc.reg_read(M.UC_MIPS_REG_0 + base)
        self.cache_ops.append((op, (reg + offset) & 0xFFFFFFFF))

    def _on_intr(self, uc, intno, user_data):
        self._request_stop("break" if intno == 18 else "exception %d" % intno)

    def _cache_op_addresses(self):
        """Addresses of the cache instructions, at the load and link addresses."""
        found = []
        for off in range(0, len(self.image) - 3, 4):
            (word,) = struct.unpack_from("<I", self.image, off)
            if word >> 26 == 0x2F:
                found.append(off)
        return found

    def run(self, limit=2_000_000_000, watch_cache=True, stop_at_handoff=False, prefill_bss=True,
            forbid_writes=()):
        """Runs from the entry until the stand-in kernel's break, the
        hand-off (if asked), the stop loop, or limit instructions.
        forbid_writes: (begin, end) ranges that nothing may write once the
        main routine runs; offending writes are in result.bad_writes."""
        uc = self.uc
        for begin, end in forbid_writes:
            uc.hook_add(UC_HOOK_MEM_WRITE, self._on_forbidden_write, begin=begin, end=end - 1)
        self._stop_at_handoff = stop_at_handoff
        uc.hook_add(UC_HOOK_CODE, self._on_kernel_entry, begin=KERNEL_LOAD_ADDRESS, end=KERNEL_LOAD_ADDRESS)
        uc.hook_add(UC_HOOK_INTR, self._on_intr)
        if "decompress_and_boot" in self.symbols:
            addr = self.symbols["decompress_and_boot"]
            uc.hook_add(UC_HOOK_CODE, self._on_main_entry, begin=addr, end=addr)
        if "loader_stop" in self.symbols:
            addr = self.symbols["loader_stop"]
            uc.hook_add(UC_HOOK_CODE, self._on_stop_loop, begin=addr, end=addr)
        if prefill_bss and "_extent_end" in self.symbols:
            uc.mem_write(self.symbols["_extent_end"], b"\xa5" * 32)
        if watch_cache:
            for off in self._cache_op_addresses():
                for base in {self.load, LOADER_LINK_BASE}:
                    uc.hook_add(UC_HOOK_CODE, self._on_cache, begin=base + off, end=base + off)
        self._add_counter()
        try:
            uc.emu_start(self.load, 0, count=limit)
        except unicorn.UcError as e:
            self._stop = self._stop or "error: %s" % e
        c = self._counters
        return Result(console=bytes(self.uart.text), stop=self._stop or "limit", handoff=self.handoff,
                      main_entry=self.main_entry, cache_ops=self.cache_ops, uart=self.uart,
                      loop=self.loop, instructions=c.total, decoder_instructions=c.inside,
                      handoff_instructions=self._handoff_counts, bad_writes=self.bad_writes, emu=self)

    def _add_counter(self):
        """Counts executed instructions in C: a Python call per block would
        take minutes on a full-size image."""
        lib = _counter_library()
        self._counters = _Counters(0, 0, self.symbols.get("__lzma_decoder_start", 0),
                                   self.symbols.get("__lzma_decoder_end", 0))
        self._count_lib = lib
        handle = ctypes.c_size_t()
        fn = ctypes.cast(lib.loader_count_block, ctypes.c_void_p)
        err = unicorn.unicorn._uc.uc_hook_add(self.uc._uch, ctypes.byref(handle), UC_HOOK_BLOCK, fn,
                                              ctypes.cast(ctypes.byref(self._counters), ctypes.c_void_p),
                                              ctypes.c_uint64(1), ctypes.c_uint64(0))
        if err != 0:
            raise RuntimeError("uc_hook_add: %d" % err)

    def read(self, address, size):
        return bytes(self.uc.mem_read(address, size))


def elf_symbols(path):
    """Name to value of every symbol of a linked loader."""
    from elftools.elf.elffile import ELFFile
    with open(path, "rb") as f:
        elf = ELFFile(f)
        table = elf.get_section_by_name(".symtab")
        return {s.name: s["st_value"] for s in table.iter_symbols() if s.name}
