<?xml version="1.0" encoding="UTF-8"?>
<!-- Copies the feature it is applied to and adds one Annotation element in
     the ticket's namespace: who annotated, how, and an optional comment. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="UTF-8" omit-xml-declaration="no"/>
  <xsl:param name="annotator"/>
  <xsl:param name="namespace"/>
  <xsl:param name="comment"/>
  <xsl:param name="type"/>
  <xsl:template match="/*">
    <xsl:copy>
      <xsl:apply-templates select="@*|node()"/>
      <xsl:element name="Annotation" namespace="{$namespace}">
        <xsl:attribute name="annotator"><xsl:value-of select="$annotator"/></xsl:attribute>
        <xsl:attribute name="type"><xsl:value-of select="$type"/></xsl:attribute>
        <xsl:if test="string($comment)">
          <xsl:attribute name="comment"><xsl:value-of select="$comment"/></xsl:attribute>
        </xsl:if>
      </xsl:element>
    </xsl:copy>
  </xsl:template>
  <xsl:template match="@*|node()">
    <xsl:copy><xsl:apply-templates select="@*|node()"/></xsl:copy>
  </xsl:template>
</xsl:stylesheet>
