<?xml version="1.0" encoding="UTF-8"?>
<!-- The local alert queue's merge. Input: the archive fragment's element
     holding the queue's LocalAlertQueue, then the delivered document's root,
     then the device element. Output: the new LocalAlertQueue.
     A status read (xdm:Device) is the device's whole list: its alerts replace
     the device alerts kept so far. An event adds its alerts to the list.
     Each alert keeps what the user did to it (Viewed, Dismissed). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:alerts="http://schemas.qv-imaging.example/schemas/imaging/con/alerts/2006/01/13"
    xmlns:xdm="http://schemas.qv-imaging.example/schemas/imaging/con/xdm/1.1/"
    xmlns:dd="http://schemas.qv-imaging.example/schemas/imaging/con/dictionaries/1.0/"
    exclude-result-prefixes="alerts xdm dd">
  <xsl:output method="xml" omit-xml-declaration="yes" encoding="UTF-8"/>

  <xsl:key name="old" match="LocalAlertQueue/Alert" use="@id"/>
  <xsl:key name="new" match="alerts:Alert" use="normalize-space(alerts:AlertID)"/>

  <xsl:variable name="old" select="/*/LocalAlertQueue[1]"/>
  <xsl:variable name="delivered" select="/*/*[last() - 1]"/>
  <xsl:variable name="isStatus" select="boolean($delivered/self::xdm:Device)"/>
  <xsl:variable name="source">
    <xsl:choose>
      <xsl:when test="$isStatus">device</xsl:when>
      <xsl:otherwise>event</xsl:otherwise>
    </xsl:choose>
  </xsl:variable>

  <xsl:template match="/">
    <LocalAlertQueue>
      <xsl:copy-of select="$old/@*"/>
      <xsl:for-each select="$old/Alert">
        <xsl:choose>
          <xsl:when test="key('new', @id)"/>
          <xsl:when test="$isStatus and string(@source) = 'device'"/>
          <xsl:otherwise>
            <xsl:copy-of select="."/>
          </xsl:otherwise>
        </xsl:choose>
      </xsl:for-each>
      <xsl:for-each select="$delivered//alerts:Alert[normalize-space(alerts:AlertID) != '']">
        <xsl:variable name="id" select="normalize-space(alerts:AlertID)"/>
        <xsl:if test="generate-id() = generate-id(key('new', $id)[1])">
          <xsl:variable name="was" select="key('old', $id)"/>
          <Alert id="{$id}" source="{$source}" severity="{normalize-space(alerts:Severity)}"
              category="{normalize-space(alerts:Category)}">
            <xsl:attribute name="Viewed">
              <xsl:choose>
                <xsl:when test="$was/@Viewed"><xsl:value-of select="$was/@Viewed"/></xsl:when>
                <xsl:otherwise>false</xsl:otherwise>
              </xsl:choose>
            </xsl:attribute>
            <xsl:attribute name="Dismissed">
              <xsl:choose>
                <xsl:when test="$was/@Dismissed"><xsl:value-of select="$was/@Dismissed"/></xsl:when>
                <xsl:otherwise>false</xsl:otherwise>
              </xsl:choose>
            </xsl:attribute>
            <xsl:if test="alerts:AlertPayload/dd:Selector/PayloadNode">
              <xsl:attribute name="detail">
                <xsl:value-of select="normalize-space(alerts:AlertPayload/dd:Selector/PayloadNode)"/>
              </xsl:attribute>
            </xsl:if>
          </Alert>
        </xsl:if>
      </xsl:for-each>
    </LocalAlertQueue>
  </xsl:template>
</xsl:stylesheet>
