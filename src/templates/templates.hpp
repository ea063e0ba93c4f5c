// Reusable message and media templates and their categories.
#pragma once
