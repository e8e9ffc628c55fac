"""What the test scripts share: the failures they gather and the closing line they print."""
import sys


class Checks:
    def __init__(self, name):
        self.name = name
        self.failures = []

    def fail(self, message):
        self.failures.append(message)

    def check(self, condition, message):
        if not condition:
            self.fail(message)

    def finish(self):
        """Prints every failure and the closing line, and ends with 1 after any failure."""
        for failure in self.failures:
            print("FAIL:", failure)
        if self.failures:
            print(f"{self.name}: {len(self.failures)} failed")
        else:
            print(f"{self.name}: every check held")
        sys.exit(1 if self.failures else 0)
