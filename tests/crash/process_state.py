"""What the kill tests know of a process they killed."""
import os


def gone(pid):
    """True once every thread of pid has ended. A killed process's first thread reads "Z" while another
    of its threads may still be finishing a write it had begun, so a reader of the database could see a
    transaction land between two of its queries."""
    try:
        if os.listdir("/proc/%d/task" % pid) != [str(pid)]:
            return False
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().split(") ", 1)[1][0] == "Z"
    except FileNotFoundError:
        return True
