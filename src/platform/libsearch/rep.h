#pragma once
// Report transformation: turns an exported XML file into an HTML page in a directory.

// Writes "<directory>/<htmlName>": a page that lists the XML file's lines as text (the
// style sheet is named in the page; it is not applied). 0 or a code it has stored.
int REP__transform_xml(const char* xmlPath, const char* xslPath, const char* htmlName, const char* directory);
