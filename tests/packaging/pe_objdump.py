"""Reading a Windows program and its debugging file with the cross
toolchain's objdump, for the checks of the program as it ships."""
import subprocess


def run(*args):
    """The standard output of a tool that must succeed."""
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def private_headers(objdump, path):
    """The PE headers: DllCharacteristics, the import table and the rest."""
    return run(objdump, "-p", path)


def section_headers(objdump, path):
    return run(objdump, "-h", path)


def symbol_table(objdump, path):
    return run(objdump, "-t", path)


def report(failures):
    """Prints each failure; the exit status of the check."""
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0
