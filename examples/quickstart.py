"""Worked example: minimise a bounded problem with tavo and print the progress table."""
import tavointerface

print(tavointerface.__doc__)
print("The solver interface is not built yet.")
