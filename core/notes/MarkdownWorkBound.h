#pragma once

#include <QByteArrayView>

namespace kestrelink {

// Whether the Markdown parser can read `utf8` in time proportional to its length. The packaged
// parser resolves each link, bracket and bare web address of a paragraph against every line
// of that paragraph, so a paragraph of many lines that is full of them (a model answer steered
// by a hostile transcript, or notes restored from elsewhere) takes time that grows with the
// square of its length. This looks at each stretch of lines that could form one paragraph
// and refuses it when lines times such marks outgrow a fixed multiple of its length; the
// caller then shows the text as it stands. Linear in the length of `utf8`.
bool markdownWorkIsBounded(QByteArrayView utf8);

} // namespace kestrelink
