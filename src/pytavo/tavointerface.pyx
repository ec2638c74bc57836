# distutils: language = c++
# cython: language_level=3
"""
 Note: Not thread safe ;)
"""
