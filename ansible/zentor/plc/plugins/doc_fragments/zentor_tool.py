# -*- coding: utf-8 -*-
# The documentation of the options every module of the collection has and
# describes alike (module_utils/zentor_tool.py: COMMON_OPTIONS).

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):

    DOCUMENTATION = r'''
options:
  cpms:
    description:
      - The CPMs, each as C(zentor-tool flash --cpm) takes it - C(ADDR) or
        C(ADDR:PORT) (Ethernet, port 61682 by default), C(COMn:RATE:STATION)
        (serial port), C(U:STATION) (the USB adapter).
    type: list
    elements: str
    required: true
  zentor_tool:
    description:
      - The zentor-tool program - a bare name is looked for in C(PATH).
    type: path
    default: zentor-tool
'''
